# benchmarks of the storage area
