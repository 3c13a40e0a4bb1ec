// A host module image is the module's own library linked whole with the kit;
// this translation unit only gives the shared object a source of its own. The
// exported names (_ModuleEntryPoint, HostKitSetHooks) come from the kit.
