// A library of the parent project that uses the core.
#ifndef GREETER_H
#define GREETER_H

#include <string>

// Encrypts text and decrypts it again; empty on failure.
std::string round_trip(const std::string& text);

#endif
