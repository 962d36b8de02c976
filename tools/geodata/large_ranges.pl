#!/usr/bin/env perl
# Passes IPv4 range lines through and keeps IPv6 range lines that cover at least a /BITS block
# (BITS at most 32): "large_ranges.pl 32 < in.csv > out.csv". Lines are "first,last,...".
use strict;
use warnings;
use Socket qw(inet_pton AF_INET6);

my $bits = shift // die "usage: $0 BITS < in.csv\n";
die "BITS must be 1 to 32\n" unless $bits =~ /^\d+$/ && $bits >= 1 && $bits <= 32;
my $top = 2**(32 - $bits);  # the block size in units of the highest 32 bits

while (my $line = <STDIN>) {
    my ($first, $last) = split /,/, $line;
    unless (defined $last && $first =~ /:/) {
        print $line;
        next;
    }
    my @a = unpack('N4', inet_pton(AF_INET6, $first) // die "'$first' is not an address\n");
    my @b = unpack('N4', inet_pton(AF_INET6, $last) // die "'$last' is not an address\n");
    # d = last - first, in four 32-bit limbs; the range holds d + 1 addresses.
    my @d;
    my $borrow = 0;
    for my $i (reverse 0 .. 3) {
        my $x = $b[$i] - $a[$i] - $borrow;
        $borrow = $x < 0 ? 1 : 0;
        $d[$i] = $x + ($borrow ? 2**32 : 0);
    }
    my $rest_full = $d[1] == 0xffffffff && $d[2] == 0xffffffff && $d[3] == 0xffffffff;
    print $line if $d[0] >= $top || ($d[0] == $top - 1 && $rest_full);
}
