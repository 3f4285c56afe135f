#pragma once
// The single-key commands of a running crawl: help, add a URL, list and edit
// the restrictions, change the pause interval, view the queues, and a pause
// for any other key. They add links and change rules, so they sit above the
// crawl engine and the restrictions; the keyboard below only takes the key
// (console/keys.h) and Quit is handled there.

#include <string_view>

#include "core/text.h"

// Makes handleKeyCommand run these commands. The run installs them before
// anything polls the keyboard.
void installKeyCommands();

// "Enter URL to <verb>: ". An answer that begins with a digit names a rule by
// its listed number and is replaced by that rule's key. False when that number
// names no rule or nothing was typed: the buffer is then not to be used.
bool askRestrictionUrl(std::string_view verb, Text<256>& buffer);
