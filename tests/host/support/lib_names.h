// Included first when lib/ is built for the host tests: the image's string
// routines get names of their own, so the test program keeps the host C
// library's routines and can compare the two.
#define strlen lib_strlen
#define strnlen lib_strnlen
#define memset lib_memset
#define memcpy lib_memcpy
#define memmove lib_memmove
#define memcmp lib_memcmp
#define memchr lib_memchr
#define strcmp lib_strcmp
#define strncmp lib_strncmp
#define strrchr lib_strrchr
#define strstr lib_strstr
#define __aeabi_memcpy lib___aeabi_memcpy
#define __aeabi_memcpy4 lib___aeabi_memcpy4
#define __aeabi_memcpy8 lib___aeabi_memcpy8
#define __aeabi_memmove lib___aeabi_memmove
#define __aeabi_memmove4 lib___aeabi_memmove4
#define __aeabi_memmove8 lib___aeabi_memmove8
#define __aeabi_memset lib___aeabi_memset
#define __aeabi_memset4 lib___aeabi_memset4
#define __aeabi_memset8 lib___aeabi_memset8
#define __aeabi_memclr lib___aeabi_memclr
#define __aeabi_memclr4 lib___aeabi_memclr4
#define __aeabi_memclr8 lib___aeabi_memclr8
