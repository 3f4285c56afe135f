#pragma once
// Configuration ("environment") files: one keyword and its value per line.

#include <string>

// Reads one configuration file and returns the new `interactive`; -1 when the
// file cannot be opened (after saying so in the screen log).
int readConfigFile(const std::string& name, int interactive);
