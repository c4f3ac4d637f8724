# Sourced by the fixtures' scripts that start a server for the tests (the broker, the
# simulators). listen_port prints a random port below the kernel's range for the local
# ends of outgoing connections: while a server is down for a restart, a client of any
# test running beside it could otherwise be given its port, and the server could not
# listen there again.
outgoing_low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
[ "$outgoing_low" -gt 12000 ] 2>/dev/null || outgoing_low=32768
listen_port() { echo $((10000 + RANDOM % (outgoing_low - 10002))); }
