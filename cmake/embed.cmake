# Defines the library velunda_embedded, which implements src/embedded.hpp.
include(cmake/swagger_ui.cmake)

set(generated ${PROJECT_BINARY_DIR}/embedded)
add_library(velunda_embedded STATIC)
target_include_directories(velunda_embedded PUBLIC src)
# A compiler cache does not see what the assembler reads, and could answer with the old bytes.
set_target_properties(velunda_embedded PROPERTIES CXX_COMPILER_LAUNCHER "")

# Implements embedded::<table>() with the files under `directory` that match `pattern`.
function(embed_files table directory pattern)
  file(GLOB_RECURSE names CONFIGURE_DEPENDS RELATIVE ${directory} ${directory}/${pattern})
  list(SORT names)
  set(count 0)
  foreach(name IN LISTS names)
    set(symbol ${table}_${count})
    string(APPEND symbols "EMBED(${symbol}, \"${directory}/${name}\")\n")
    string(APPEND entries "      File{\"${name}\", {${symbol}, ${symbol}_end}},\n")
    list(APPEND paths ${directory}/${name})
    math(EXPR count "${count} + 1")
  endforeach()
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embedded_files.cpp.in ${generated}/${table}.cpp @ONLY)
  set_source_files_properties(${generated}/${table}.cpp PROPERTIES OBJECT_DEPENDS "${paths}")
  target_sources(velunda_embedded PRIVATE ${generated}/${table}.cpp)
endfunction()

fetch_swagger_ui(${generated}/swagger-ui)
embed_files(migrations ${PROJECT_SOURCE_DIR}/migrations *.sql)
embed_files(web ${VELUNDA_WEB_DIR} *)
embed_files(swagger_ui ${generated}/swagger-ui *)

add_custom_target(git_hash
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${generated}/git_hash.cpp -P ${CMAKE_CURRENT_LIST_DIR}/git_hash.cmake
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  BYPRODUCTS ${generated}/git_hash.cpp
  COMMENT "Reading the commit hash")
target_sources(velunda_embedded PRIVATE ${generated}/git_hash.cpp)
