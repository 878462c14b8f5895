# Page building and request routing: part of the core library.
target_sources(lumbrel_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/res_HTML.cpp
    ${CMAKE_CURRENT_LIST_DIR}/u_VidPageProd.cpp
)
