// Opening a file to read without ever blocking on it: a FIFO or a device named where a file is
// expected would otherwise hold the program at the open. Not on Windows, which has no such names.
#pragma once
#include <QString>

#ifndef _WIN32
// A descriptor open for reading, or -1 with errno set: EISDIR for a directory, ENODEV for anything
// else that is no regular file.
int OpenRegularFileToRead(const QString& path);
#endif
