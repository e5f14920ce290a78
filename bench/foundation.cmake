# benchmarks of the foundation area
