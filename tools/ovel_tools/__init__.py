"""The project's measurement tools: running the benchmarks, counting instructions, reading their
output, comparing runs and plotting. The executables in tools/ are thin wrappers over `cli`."""
