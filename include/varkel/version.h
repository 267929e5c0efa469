// The version of the varkel core, the same as that of the Python packages
// (CMakeLists.txt reads it for the core, tools/version.py for everything
// on the Python side).
#ifndef VARKEL_VERSION_H
#define VARKEL_VERSION_H

#define VARKEL_VERSION_MAJOR 0
#define VARKEL_VERSION_MINOR 1
#define VARKEL_VERSION_PATCH 0
#define VARKEL_VERSION_STRING "0.1.0"

#endif
