// The press profile CMYK pictures take where they name none (profiles/FOGRA39L.icc), held in the library's
// read-only data: brimle_default_cmyk_profile up to brimle_default_cmyk_profile_end.
    .section .note.GNU-stack,"",@progbits
    .section .rodata
    .balign 16
    .globl brimle_default_cmyk_profile
    .hidden brimle_default_cmyk_profile
brimle_default_cmyk_profile:
    .incbin BRIMLE_CMYK_PROFILE
    .globl brimle_default_cmyk_profile_end
    .hidden brimle_default_cmyk_profile_end
brimle_default_cmyk_profile_end:
