orv_fuzz_target(ddl ddl_fuzz.cpp DEPS orv_sqlexec_commands)
