cmake_policy(VERSION 3.25)
# Include check of one framework layer (called by src/framework/CMakeLists.txt).
#   LAYER    the layer checked
#   ALLOWED  list of "<layer>=<header>,<header>..." for the layer and those it may use
#   KNOWN_LAYERS  every layer's name, comma-separated
#   FILES    the layer's sources and headers
# A file may include a public header ("YxGenI/X.h") or a private one
# ("<layer>/X.h") only of an allowed layer; system and third-party headers
# are not looked at.
string(REPLACE "," ";" known "${KNOWN_LAYERS}")
set(allowed_layers "")
foreach(entry ${ALLOWED})
  string(REGEX MATCH "^([^=]+)=(.*)$" _ "${entry}")
  set(l "${CMAKE_MATCH_1}")
  list(APPEND allowed_layers "${l}")
  string(REPLACE "," ";" hs "${CMAKE_MATCH_2}")
  foreach(h ${hs})
    set(owner_${h} "${l}")
  endforeach()
endforeach()

string(REPLACE ";" ", " allowed_text "${allowed_layers}")
set(errors "")
foreach(f ${FILES})
  if(NOT EXISTS "${f}")
    continue()
  endif()
  file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX MATCH "\"([^\"]+)\"" _ "${line}")
    set(inc "${CMAKE_MATCH_1}")
    file(RELATIVE_PATH rel "${ROOT}" "${f}")
    if(inc STREQUAL "YxGenI.h")
      list(APPEND errors "${rel}: YxGenI.h brings every layer; include the headers ${LAYER} may use")
    elseif(inc MATCHES "^YxQuellix" AND LAYER STREQUAL "gui")
      # the GUI engine's own public header
    elseif(inc MATCHES "^YxQuellix" AND "gui" IN_LIST known)
      list(APPEND errors "${rel}: ${inc} is the GUI engine's, which ${LAYER} may not use")
    elseif(inc MATCHES "^YxGenI/(.+)$")
      set(h "${CMAKE_MATCH_1}")
      if(NOT DEFINED owner_${h})
        list(APPEND errors "${rel}: ${inc} is not a header of ${LAYER} or of a layer it may use (${allowed_text})")
      endif()
    elseif(inc MATCHES "^([a-z]+)/")
      set(l "${CMAKE_MATCH_1}")
      list(FIND known "${l}" k)
      list(FIND allowed_layers "${l}" a)
      if(k GREATER -1 AND a EQUAL -1)
        list(APPEND errors "${rel}: ${inc} belongs to the ${l} layer, which ${LAYER} may not use (${allowed_text})")
      endif()
    endif()
  endforeach()
endforeach()

if(errors)
  string(REPLACE ";" "\n  " text "${errors}")
  message(FATAL_ERROR "The ${LAYER} layer reaches above itself:\n  ${text}")
endif()
file(WRITE "${STAMP}" "")
