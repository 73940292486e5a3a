# A Windows build's tests run under wine, with a prefix of the build's own so
# that they neither need nor touch the user's ~/.wine. wine64 starts either
# kind of executable: a 32-bit one it hands to 32-bit wine, which must be
# installed for that.
set(wine_env env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all)
set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_env} /usr/lib/wine/wine64)
# Hundreds of short runs race a wineserver that exits between them ("wine
# client error: recvmsg: Connection reset by peer"): keep one up meanwhile.
# A server left from an earlier run is stopped and waited for first: a new one
# started while it shuts down gives up. The new server outlives this command,
# so it must not hold the test's output open.
# (No semicolons below: CMake would split the list there.)
set(ADDINTS_TEST_LAUNCHER_START ${wine_env} sh -c [[
    mkdir -p "$WINEPREFIX" &&
    { /usr/lib/wine/wineserver -k 2>/dev/null || true
    } && /usr/lib/wine/wineserver -w &&
    /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1]])
set(ADDINTS_TEST_LAUNCHER_STOP ${wine_env} /usr/lib/wine/wineserver -k)
# Now and then wine exits 1 without starting the program; the tests run such
# a run once more and say so.
set(ADDINTS_TEST_LAUNCHER_RETRIES 2)
