// A host program built against the installed library: it filters a block
// through the exported biquad and checks that a unity section passes it,
// and uses the headers included under their folder (folder.cpp).
#include <tavrorec_chain.h>
#include <tavrorec_miccal.h>

#include <cstdio>

int folderHeadersWork();

int main() {
    if (folderHeadersWork() != 0) {
        std::puts("the folder's headers differ");
        return 1;
    }
    const int32_t unity[5] = {1073741824, 0, 0, 0, 0};
    int32_t state[5] = {0, 0, 0, 0, 0};
    int16_t block[4] = {1000, -2000, 3000, -4000};
    Mevo_BQ_narrow_sh2sh_m(block, 4, unity, state);
    if (block[0] != 1000 || block[3] != -4000) {
        std::puts("unexpected output");
        return 1;
    }
    return 0;
}
