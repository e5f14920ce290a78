# benchmarks of the service area
