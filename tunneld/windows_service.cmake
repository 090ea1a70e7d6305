# kolra-tunneld.exe, the Windows service KolraTunnel. It links no Qt: what it shares with the
# client and the Linux service are the files of tunnel/ and base/ that use none, and the release
# test checks that it loads no Qt library.
target_sources(kolra_tunneld_core PRIVATE pipe_server_win.cpp service_install_win.cpp
                                          service_log_win.cpp service_places_win.cpp)
target_link_libraries(kolra_tunneld_core PUBLIC advapi32)
add_executable(kolra-tunneld main_win.cpp)
target_link_libraries(kolra-tunneld PRIVATE kolra_tunneld_core)
