// Settings that reach the native routines as R options, read on R's thread
// at the start of each call, and the interrupt check of worker teams.
#ifndef KINWISE_SETTINGS_H
#define KINWISE_SETTINGS_H

// The number of threads a routine may use: option kinwise.threads, a whole
// number of at least 1 (at most 256 are used); 1 when the option is unset.
// Raises an error naming the option for any other value.
int thread_setting();

// False only when the option is set to FALSE.
bool option_enabled(const char* name);

// Whether the user asked to interrupt; callable only from R's thread.
bool r_interrupted();

#endif
