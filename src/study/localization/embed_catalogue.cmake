# cmake -DINPUT=<catalogue.json> -DOUTPUT=<file.cpp> -P embed_catalogue.cmake
file(READ ${INPUT} content)
set(delimiter "tavo_catalogue")
string(FIND "${content}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw string delimiter )${delimiter}\"")
endif()
file(WRITE ${OUTPUT}
  "// Generated from data/catalogue.json at build time; edit that file instead.\n"
  "#include <string_view>\n\n"
  "namespace tavo::localization_data {\n\n"
  "extern const std::string_view kCatalogueJson;\n"
  "const std::string_view kCatalogueJson = R\"${delimiter}(${content})${delimiter}\";\n\n"
  "}  // namespace tavo::localization_data\n")
