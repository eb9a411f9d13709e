// A plug-in that exports nothing: the host loads it, hands its table out and never calls it.
