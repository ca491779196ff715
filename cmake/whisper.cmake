# whisper.cpp, built by scripts/build-whisper into a private prefix (Debian 12 has no
# package). The prefix's ggml folder holds one CPU back end per instruction set; the
# console names it to ggml at run time, which picks the best one for the machine.
set(KORVEL_WHISPER_VERSION 1.9.1)
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_korvel_cache "$ENV{XDG_CACHE_HOME}/korvel-studio")
else()
  set(_korvel_cache "$ENV{HOME}/.cache/korvel-studio")
endif()
set(KORVEL_WHISPER_PREFIX "${_korvel_cache}/whisper-${KORVEL_WHISPER_VERSION}" CACHE PATH
  "Where scripts/build-whisper installed whisper.cpp")
# The model the tests and benchmarks hear with (scripts/fetch-speech-model tiny).
set(KORVEL_TEST_SPEECH_MODEL "${_korvel_cache}/models/ggml-tiny.bin" CACHE FILEPATH
  "The smallest whisper model, for tests")

find_path(WHISPER_INCLUDE_DIR whisper.h PATHS ${KORVEL_WHISPER_PREFIX}/include NO_DEFAULT_PATH)
find_library(WHISPER_LIBRARY whisper PATHS ${KORVEL_WHISPER_PREFIX}/lib NO_DEFAULT_PATH)
find_library(GGML_LIBRARY ggml PATHS ${KORVEL_WHISPER_PREFIX}/lib NO_DEFAULT_PATH)
find_library(GGML_BASE_LIBRARY ggml-base PATHS ${KORVEL_WHISPER_PREFIX}/lib NO_DEFAULT_PATH)
if(NOT WHISPER_INCLUDE_DIR OR NOT WHISPER_LIBRARY OR NOT GGML_LIBRARY OR NOT GGML_BASE_LIBRARY)
  message(FATAL_ERROR "whisper.cpp ${KORVEL_WHISPER_VERSION} is not in ${KORVEL_WHISPER_PREFIX}: run scripts/install-deps")
endif()
add_library(korvel_whisper INTERFACE)
target_include_directories(korvel_whisper SYSTEM INTERFACE ${WHISPER_INCLUDE_DIR})
target_link_libraries(korvel_whisper INTERFACE ${WHISPER_LIBRARY} ${GGML_LIBRARY} ${GGML_BASE_LIBRARY})
target_compile_definitions(korvel_whisper INTERFACE
  KORVEL_GGML_BACKEND_DIR="${KORVEL_WHISPER_PREFIX}/lib/ggml")
