# The shipped library carries none of the test seams: none of their names is
# in its file (symbol and debug tables included). The library the tests link
# must show them, so that a renamed seam cannot make this check pass vacuously.
set(seams FailAllocationAfterForTesting SetSendForTesting gSendSeam AdoptSocketForTesting SetResolverForTesting)
list(JOIN seams "|" pattern)
file(STRINGS "${LIBRARY}" found REGEX "${pattern}")
if(found)
  message(FATAL_ERROR "the shipped library ${LIBRARY} holds test seams:\n${found}")
endif()
file(STRINGS "${HOOKED}" control REGEX "${pattern}")
foreach(seam IN LISTS seams)
  string(FIND "${control}" "${seam}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the seam ${seam} is not in the test library ${HOOKED}: update this check")
  endif()
endforeach()
message(STATUS "no test seam in ${LIBRARY}")
