# benchmarks of the mail area
