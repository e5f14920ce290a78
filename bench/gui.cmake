# benchmarks of the gui area
