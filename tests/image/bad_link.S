/* A fixture the link check must reject: an absolute address in data (a
   dynamic relocation in the position-independent link) and a VFP
   instruction in the code. */
    .section .text.bad_link_code, "ax"
    .arm
    .fpu vfpv3
    .globl bad_link_code
bad_link_code:
    vmov.f32 s0, s1
    ldr r0, 1f
    bx  lr
1:  .long bad_link_pointer - .

    .section .data.bad_link_pointer, "aw"
bad_link_pointer:
    .long image_start
