// The version of the varkel core, the same as that of the Python package
// (setup.py, CMakeLists.txt and the command read it from here).
#ifndef VARKEL_VERSION_H
#define VARKEL_VERSION_H

#define VARKEL_VERSION_MAJOR 0
#define VARKEL_VERSION_MINOR 1
#define VARKEL_VERSION_PATCH 0
#define VARKEL_VERSION_STRING "0.1.0"

#endif
