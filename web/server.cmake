# The HTTP server, the hand-over of requests to the main thread and the request handler.
add_library(lumbrel_web STATIC
    ${CMAKE_CURRENT_LIST_DIR}/u_HttpServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/u_MainThreadInvoker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/u_RequestHandler.cpp
)
target_link_libraries(lumbrel_web PUBLIC lumbrel_core Qt6::Core PkgConfig::MHD)
