# Writes the metadata of a test virtual-files plug-in. The version is the client's
# full version text, read from the version header, unless VERSION_OVERRIDE is given.
file(STRINGS ${VERSION_HEADER} line REGEX "^#define TDC_VERSION_FULL ")
string(REGEX REPLACE "^#define TDC_VERSION_FULL \"(.*)\"$" "\\1" version "${line}")
if(VERSION_OVERRIDE)
    set(version "${VERSION_OVERRIDE}")
endif()
file(WRITE ${OUTPUT} "{ \"type\": \"vfs\", \"version\": \"${version}\" }\n")
