#!/usr/bin/env perl
# Writes a MaxMind DB file from address-range CSV files.
#
#   write_mmdb.pl country OUT.mmdb FILE.csv...   lines "first,last,CC"
#   write_mmdb.pl asn     OUT.mmdb FILE.csv...   lines "first,last,NUMBER[,organisation]"
#
# Country records are {country => {iso_code => CC}}, ASN records are
# {autonomous_system_number => N, autonomous_system_organization => NAME}: the two record
# shapes the core reads. IPv4 ranges are also reachable through the IPv4-mapped IPv6 range.
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;
use Socket qw(inet_pton AF_INET6);

my ($kind, $out, @inputs) = @ARGV;
die "usage: $0 country|asn OUT.mmdb FILE.csv...\n" unless $kind && $out && @inputs && $kind =~ /^(country|asn)$/;

my %types = (
    country                        => 'map',
    iso_code                       => 'utf8_string',
    autonomous_system_number       => 'uint32',
    autonomous_system_organization => 'utf8_string',
);

my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version               => 6,
    record_size              => 24,
    database_type            => $kind eq 'country' ? 'Ostrel-Country' : 'Ostrel-ASN',
    languages                => ['en'],
    description              => { en => $kind eq 'country' ? 'Country of IP ranges' : 'Autonomous system of IP ranges' },
    map_key_type_callback    => sub { $types{ $_[0] } },
    alias_ipv6_to_ipv4       => 1,
    remove_reserved_networks => 0,
);

# Splits one CSV line: plain fields, or a double-quoted field with doubled quotes inside.
sub fields {
    my ($line) = @_;
    my @out;
    while (length $line) {
        if ($line =~ s/^"((?:[^"]|"")*)"(?:,|$)//) {
            (my $f = $1) =~ s/""/"/g;
            push @out, $f;
        } elsif ($line =~ s/^([^,]*)(?:,|$)//) {
            push @out, $1;
        } else {
            last;
        }
    }
    return @out;
}

sub aliased {
    my ($address) = @_;
    return 0 unless $address =~ /:/;
    my $bytes = inet_pton(AF_INET6, $address) // die "'$address' is not an address\n";
    my @b = unpack('C16', $bytes);
    return 1 if $b[0] == 0x20 && $b[1] == 0x02;
    return 1 if $b[0] == 0x20 && $b[1] == 0x01 && $b[2] == 0 && $b[3] == 0;
    return 1 if !grep({ $_ } @b[0 .. 9]) && $b[10] == 0xff && $b[11] == 0xff;
    return 0;
}

my $count = 0;
for my $input (@inputs) {
    open my $fh, '<:encoding(UTF-8)', $input or die "cannot read $input: $!\n";
    while (my $line = <$fh>) {
        $line =~ s/\r?\n$//;
        next if $line eq '' || $line =~ /^#/;
        my ($first, $last, $value, $name) = fields($line);
        die "$input:$.: not a range line\n" unless defined $value && $value ne '';
        my $data;
        if ($kind eq 'country') {
            die "$input:$.: '$value' is not a country code\n" unless $value =~ /^[A-Za-z]{2}$/;
            $data = { country => { iso_code => uc $value } };
        } else {
            die "$input:$.: '$value' is not an AS number\n" unless $value =~ /^\d+$/;
            $data = { autonomous_system_number => 0 + $value };
            $data->{autonomous_system_organization} = $name if defined $name && $name ne '';
        }
        # Teredo, 6to4 and IPv4-mapped addresses lead to the IPv4 ranges; they are not written twice.
        next if aliased($first);
        $tree->insert_range($first, $last, $data);
        ++$count;
    }
    close $fh;
}

open my $outfh, '>:raw', $out or die "cannot write $out: $!\n";
$tree->write_tree($outfh);
close $outfh or die "cannot write $out: $!\n";
print STDERR "$out: $count ranges\n";
