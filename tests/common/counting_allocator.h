// Counts heap allocations made while a CountingScope is alive. Linking
// counting_allocator.cpp into an executable replaces the global allocation
// functions with counting ones: operator new everywhere, and malloc and
// friends too where the C library allows it and no sanitizer owns them.
#ifndef TAVROREC_TEST_COUNTING_ALLOCATOR_H
#define TAVROREC_TEST_COUNTING_ALLOCATOR_H

namespace tavrotest {

// True when malloc, calloc and realloc are counted as well as operator new.
bool countsMalloc();

class CountingScope {
public:
    CountingScope();
    ~CountingScope();
    CountingScope(const CountingScope &) = delete;
    CountingScope &operator=(const CountingScope &) = delete;
    long count() const;
};

}  // namespace tavrotest

#endif
