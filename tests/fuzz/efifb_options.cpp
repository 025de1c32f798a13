// Fuzz target: arbitrary text after "efifb:".  The parser must stay inside
// the text, never change it, and leave a request of a known kind (with a
// known pixel order when it is a resolution).

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "efi_stub/efifb_options.h"
#include "efi_stub/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *text = static_cast<char *>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = '\0';

    efifb_request = {};
    parse_efifb_options(text);

    if (memcmp(text, data, size) != 0 || text[size] != '\0')
        abort();
    if (efifb_request.kind > efifb_list)
        abort();
    if (efifb_request.kind == efifb_resolution &&
        (efifb_request.format < -1 || efifb_request.format > 1))
        abort();

    free(text);
    return 0;
}
