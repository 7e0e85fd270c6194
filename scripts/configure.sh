# Sourced, not run: the one configuration of a build folder that the scripts share.

# configure_once DIR: configures DIR (Ninja, RelWithDebInfo) unless it is configured already.
# Ninja's build file makes every later build run CMake again by itself when a build file has
# changed, so a configured folder needs nothing more here.
configure_once() {
  [ -f "$1/build.ninja" ] && [ -f "$1/CMakeCache.txt" ] && return 0
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
}
