# Puts the files that the documentation page needs into `destination`, fetching the pinned package when the lock
# file has changed.
function(fetch_swagger_ui destination)
  set(pinned ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/swagger-ui)
  set(package ${PROJECT_BINARY_DIR}/swagger-ui-package)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${pinned}/package-lock.json)

  file(SHA256 ${pinned}/package-lock.json lock)
  if(NOT EXISTS ${package}/${lock})
    message(STATUS "Fetching Swagger UI")
    find_program(NPM npm REQUIRED)
    file(REMOVE_RECURSE ${package})
    file(COPY ${pinned}/package.json ${pinned}/package-lock.json DESTINATION ${package})
    execute_process(COMMAND ${NPM} ci --ignore-scripts --prefer-offline --no-audit --no-fund --loglevel=error
      WORKING_DIRECTORY ${package} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(TOUCH ${package}/${lock})
  endif()

  foreach(name LICENSE NOTICE favicon-16x16.png favicon-32x32.png index.css index.html swagger-ui.css
      swagger-ui-bundle.js swagger-ui-bundle.js.LICENSE.txt
      swagger-ui-standalone-preset.js swagger-ui-standalone-preset.js.LICENSE.txt)
    configure_file(${package}/node_modules/swagger-ui-dist/${name} ${destination}/${name} COPYONLY)
  endforeach()
  configure_file(${pinned}/swagger-initializer.js ${destination}/swagger-initializer.js COPYONLY)
endfunction()
