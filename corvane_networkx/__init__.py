"""networkx backend "corvane": networkx's distance functions on corvane's engine."""
