// Keys from standard input with the DOS meanings: a status test that reads
// nothing, a read without echo, extended keys as 0 then the PC scan code.
#pragma once

#include <string>

namespace pcio {

// Installs the keyboard. Gives false with `error` set when it cannot.
bool OpenKeyboard(std::string& error);

// Gives the terminal back as it was found. Safe to call when nothing is open.
void CloseKeyboard();

}  // namespace pcio
