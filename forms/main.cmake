# The main window.
target_sources(lumbrel_forms PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/f_Main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/u_PortEdit.cpp
)
