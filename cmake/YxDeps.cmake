# Imported targets for the bundled libraries that tools/bootstrap cross-built
# into YX_DEPS_PREFIX.
if(NOT YX_DEPS_PREFIX OR NOT EXISTS "${YX_DEPS_PREFIX}/.complete")
  message(FATAL_ERROR "YX_DEPS_PREFIX must name a prefix built by tools/bootstrap")
endif()

function(yx_import_dep name lib)
  set(file "${YX_DEPS_PREFIX}/lib/${lib}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} is missing: run tools/bootstrap")
  endif()
  add_library(yx::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(yx::${name} PROPERTIES
    IMPORTED_LOCATION "${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${YX_DEPS_PREFIX}/include${ARGV2}")
endfunction()

yx_import_dep(zlib libz.a)
yx_import_dep(bzip2 libbz2.a)
yx_import_dep(lzma liblzma.a)
set_property(TARGET yx::lzma PROPERTY INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)
yx_import_dep(lua liblua5.3.a /lua5.3)
yx_import_dep(gumbo libgumbo.a)
yx_import_dep(jansson libjansson.a)
yx_import_dep(pugixml libpugixml.a)

find_package(GTest CONFIG REQUIRED)
