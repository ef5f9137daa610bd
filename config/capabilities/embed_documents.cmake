# Writes the capability and permission manifest documents into a C++ source as
# string literals, so the program carries them and reads no file at run time.
# Called at build time with OUTPUT, SOURCE_DIR, MANIFESTS and CAPABILITIES.
set(delimiter "telvanor_json")

function(append_documents variable function_name)
  set(body "std::span<const EmbeddedDocument> ${function_name}() {\n  static const EmbeddedDocument documents[] = {\n")
  foreach(name ${ARGN})
    file(READ "${SOURCE_DIR}/${name}" text)
    string(FIND "${text}" ")${delimiter}\"" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "${name} contains the literal delimiter")
    endif()
    string(APPEND body "      {\"${name}\", R\"${delimiter}(${text})${delimiter}\"},\n")
  endforeach()
  string(APPEND body "  };\n  return documents;\n}\n\n")
  set(${variable} "${${variable}}${body}" PARENT_SCOPE)
endfunction()

set(source "// Generated at build time from config/capabilities; edit the JSON documents instead.\n")
string(APPEND source "#include \"config/capabilities/embedded_documents.hpp\"\n\nnamespace config {\n\n")
append_documents(source embedded_permission_manifests ${MANIFESTS})
append_documents(source embedded_capabilities ${CAPABILITIES})
string(APPEND source "}  // namespace config\n")

# Rewrite only on change, so dependants are not rebuilt needlessly.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL source)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${source}")
