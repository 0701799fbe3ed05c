# Writes the plotting script into a C++ source as one string, so that the
# tool carries it and needs no installed data files.
# Usage: cmake -DIN=plot_report.py -DOUT=plot_report_script.cpp -P embed_script.cmake
file(READ "${IN}" content)
string(FIND "${content}" ")PLOTREPORT\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the raw-string delimiter")
endif()
file(WRITE "${OUT}.tmp"
  "// Generated from tools/report/plot_report.py; do not edit.\n"
  "namespace tavrorec_tool {\n"
  "extern const char kPlotReportScript[];\n"
  "const char kPlotReportScript[] = R\"PLOTREPORT(${content})PLOTREPORT\";\n"
  "}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
