# benchmarks of the smtp area
