// The payload as the image would carry it, for the host build of the
// decompression driver: the XZ stream and its size word from the test
// fixture named by PAYLOAD_FIXTURE, between payload_start and payload_end.

#define PAYLOAD_ASM_STR2(x) #x
#define PAYLOAD_ASM_STR(x) PAYLOAD_ASM_STR2(x)

asm(".pushsection .rodata.payload_fixture, \"a\"\n"
    ".globl payload_start\n"
    ".globl payload_end\n"
    "payload_start:\n"
    ".incbin " PAYLOAD_ASM_STR(PAYLOAD_FIXTURE) "\n"
    "payload_end:\n"
    ".popsection\n");
