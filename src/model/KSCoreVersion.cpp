// Keeps the core library non-empty while its classes are added.
const char* ksCoreVersion() { return KESTREL_VERSION; }
