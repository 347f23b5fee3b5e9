// The layer's texts (UTF-8 bytes, any bytes at all) to the toolkit's QString and back.
#pragma once

#include <QString>

#include <string>

// A byte outside valid UTF-8 travels as U+DC80 to U+DCFF, as it does in a wide name, so a text
// read back from a widget gives the very bytes that were put in (a folder named with byte E9
// stays that folder). Qt's own UTF-8 conversions would turn such a byte into U+FFFD.
QString ToQString(const std::string& Text);
std::string FromQString(const QString& Text);
