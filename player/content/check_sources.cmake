# velt-play check, one file per thing it examines; shared by velt-play and the content fuzz target.
set(VELT_CHECK_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/check_wav.cpp
  ${CMAKE_CURRENT_LIST_DIR}/check_ogg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ogg_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/check_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/check_joins.cpp
  ${CMAKE_CURRENT_LIST_DIR}/check_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wav_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loudness.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../session/json_text.cpp
)
