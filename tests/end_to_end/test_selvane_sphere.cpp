// Filled in once the solver runs end to end.
