# The index tables of the legacy terminal encodings, generated from the index data of the
# `text-encoding` npm package (pinned in ui/). Sets ENCODING_TABLES to the generated source.
find_program(NODE_EXECUTABLE node REQUIRED)
set(ENCODING_INDEX_DATA ${PROJECT_SOURCE_DIR}/ui/node_modules/text-encoding/lib/encoding-indexes.js)
set(ENCODING_TABLES ${CMAKE_BINARY_DIR}/generated/encoding_indexes.cpp)
add_custom_command(OUTPUT ${ENCODING_TABLES}
  COMMAND ${NODE_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/encoding_tables/gen_tables.mjs
          ${ENCODING_INDEX_DATA} ${ENCODING_TABLES}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/encoding_tables/gen_tables.mjs ${PROJECT_SOURCE_DIR}/ui/package-lock.json
  COMMENT "Generating the encoding index tables"
  VERBATIM)
