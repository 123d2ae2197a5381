# Filled in by the Windows port: .def from the export list, resources, ws2_32.
target_link_libraries(dbwire PRIVATE ws2_32 version)
target_link_libraries(dbwire_internal PUBLIC ws2_32 version)
