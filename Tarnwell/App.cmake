# The app's executable, placed in build/Tarnwell.app/Contents/MacOS beside tarnwell-mcp.
add_executable(Tarnwell ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(Tarnwell PRIVATE TarnwellUI)
tarnwell_add_bundle_executable(Tarnwell)
