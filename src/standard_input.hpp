// How a platform makes standard input ready for the reader.
#pragma once

// Puts standard input in the mode that the reader expects, bytes as they
// are, before its first read.  Nothing to do where that is the only mode.
void prepare_input();
