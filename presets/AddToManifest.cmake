# Gives the LV2 bundle's manifest the factory presets in place of the
# framework's program entries:
#   cmake -DENTRIES=FILE -DMANIFEST=FILE -P AddToManifest.cmake
# The framework lists each program as a preset. The processor has one nameless
# program, as hosts of the other formats need, which would show as a blank
# entry at the top of every LV2 host's preset menu.
file(READ "${MANIFEST}" manifest)
set(program_entry "<[^>\n]*:preset[0-9]+>\n\ta pset:Preset ;\n[^\n]*\n\trdfs:label \"[^\n]*\n\tstate:state [^\n]*\n\n")
string(REGEX REPLACE "${program_entry}" "" manifest "${manifest}")
if(manifest MATCHES ":Program>")
    message(FATAL_ERROR "${MANIFEST}: a program entry that this script does not recognise")
endif()
file(READ "${ENTRIES}" entries)
file(WRITE "${MANIFEST}" "${manifest}${entries}")
