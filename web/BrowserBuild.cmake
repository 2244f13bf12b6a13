# The browser's build, beside the native one: web/ configured with emscripten
# in build/web, rebuilt whenever the native build is. Emscripten makes its C
# and C++ libraries on first use, into a cache kept in that folder rather
# than in the installed emscripten or the user's home.
include(ExternalProject)

find_program(CORVANTIS_EMCMAKE emcmake REQUIRED)
find_program(CORVANTIS_NODE node REQUIRED)

set(CORVANTIS_WEB_BUILD ${CMAKE_BINARY_DIR}/web)
# Debian's emscripten needs Debian's JavaScript modules (acorn) on a Node that
# is not Debian's own.
set(corvantis_emscripten_env ${CMAKE_COMMAND} -E env
    EM_CACHE=${CORVANTIS_WEB_BUILD}/emcache EM_FROZEN_CACHE= NODE_PATH=/usr/share/nodejs)

# libFLAC for the page, from Debian's source package.
set(corvantis_web_deps ${CMAKE_BINARY_DIR}/web-deps)
ExternalProject_Add(corvantis_web_flac
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/web
    BINARY_DIR ${corvantis_web_deps}
    CONFIGURE_COMMAND ""
    BUILD_COMMAND ${corvantis_emscripten_env} bash ${CMAKE_SOURCE_DIR}/web/build-flac ${corvantis_web_deps}
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${corvantis_web_deps}/prefix/lib/libFLAC.a
    # The script does nothing once the library is there, and makes it again
    # when it is not.
    BUILD_ALWAYS ON)

ExternalProject_Add(corvantis_web
    DEPENDS corvantis_web_flac
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/web
    BINARY_DIR ${CORVANTIS_WEB_BUILD}
    CONFIGURE_COMMAND ${corvantis_emscripten_env} ${CORVANTIS_EMCMAKE} ${CMAKE_COMMAND}
        -S <SOURCE_DIR> -B <BINARY_DIR> -DCMAKE_BUILD_TYPE=Release
        -DCORVANTIS_WEB_FLAC_PREFIX=${corvantis_web_deps}/prefix
    BUILD_COMMAND ${corvantis_emscripten_env} ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel 4
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
