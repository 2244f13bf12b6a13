# Appends the presets' entries to the LV2 bundle's manifest:
#   cmake -DENTRIES=FILE -DMANIFEST=FILE -P AddToManifest.cmake
file(READ "${ENTRIES}" entries)
file(APPEND "${MANIFEST}" "${entries}")
