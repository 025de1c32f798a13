// The graphics requests of "video=efifb:...".
#ifndef EFI_STUB_EFIFB_OPTIONS_H
#define EFI_STUB_EFIFB_OPTIONS_H

extern "C" {

// Reads the comma-separated items after "efifb:" into efifb_request; each
// accepted item overwrites it, so the last one wins, and malformed items are
// skipped silently.  The text is never modified.
void parse_efifb_options(const char *text);

// 1 when s begins with prefix (case-sensitive), else 0.
int has_prefix(const char *s, const char *prefix);

}

#endif
