orv_fuzz_target(script script_fuzz.cpp DEPS orv_sqlexec_query)
