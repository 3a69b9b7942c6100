#!/usr/bin/env perl
# Writes, as QT_TRANSLATE_NOOP("<context>", "<text>") lines that lupdate reads, the translatable
# texts of the given C++ files that lupdate cannot see itself:
#   - the Qt-free libraries' texts: TResourceString rs("<unit>.<id>", "<text>") in the context
#     <unit>;
#   - the texts of a unit's Tr helper: a file that defines
#       QString Tr(const char* text) { return QCoreApplication::translate("<context>", text); }
#     asks every text of its Tr calls in that context, also the texts that reach Tr through the
#     file's own functions that hand a const char* parameter on to it (TrText, Format, a label
#     maker...), and the literals assigned to a variable that is handed to Tr.
# tr() of a class and QCoreApplication::translate("<context>", "<text>") are lupdate's own.
# A local "tr" bound to a Tr helper would make lupdate file the texts under the class's context
# while the program asks the unit's one, so it is refused: the file name and the line are written
# to stderr and the exit status is 1.
use strict;
use warnings;

my $literal = qr/"(?:[^"\\\n]|\\.)*"/;
my $literals = qr/(?:$literal\s*)+/;
my $parens;
$parens = qr/\((?:[^()"']++|$literal|'(?:[^'\\]|\\.)*'|(??{$parens}))*\)/;

# The arguments of a call's parenthesised text, split at the top-level commas.
sub Arguments {
  my ($inside) = @_;
  my @arguments;
  my ($depth, $current) = (0, '');
  while ($inside =~ /\G($literal|'(?:[^'\\]|\\.)*'|[(\[{]|[)\]}]|,|[^"'()\[\]{},]+)/gc) {
    my $token = $1;
    if ($token =~ /^[(\[{]$/) { ++$depth; }
    elsif ($token =~ /^[)\]}]$/) { --$depth; }
    elsif ($token eq ',' && $depth == 0) { push @arguments, $current; $current = ''; next; }
    $current .= $token;
  }
  push @arguments, $current;
  return @arguments;
}

# Every call of the function: the list of its argument texts.
sub Calls {
  my ($source, $name) = @_;
  my @calls;
  while ($source =~ /(?<![\w.>])(?:\w+::)*\Q$name\E\s*($parens)/g) {
    my $inside = substr($1, 1, -1);
    push @calls, [Arguments($inside)];
  }
  return @calls;
}

my $failed = 0;
local $/;
for my $file (@ARGV) {
  open(my $in, '<', $file) or die "$file: $!\n";
  my $source = <$in>;
  close($in);
  (my $code = $source) =~ s{//[^\n]*|/\*.*?\*/}{}gs;

  while ($code =~ /\bTResourceString\s+\w+\s*[({]\s*"([A-Za-z0-9_]+)\.[A-Za-z0-9_]+"\s*,\s*($literals)[)}]/g) {
    print "QT_TRANSLATE_NOOP(\"$1\", $2);\n";
  }

  next unless $code =~ /\bQString\s+Tr\s*\(\s*const\s+char\s*\*\s*(\w+)\s*\)\s*\{\s*return\s+QCoreApplication::translate\(\s*"([^"]+)"\s*,\s*\1\s*\)/;
  my ($textName, $context) = ($1, $2);

  while ($source =~ /\bauto\s+tr\s*=\s*(?:\w+::)*Tr\b/g) {
    my $line = 1 + (substr($source, 0, pos($source)) =~ tr/\n//);
    print STDERR "$file:$line: a local tr bound to Tr hides the texts from lupdate; call Tr\n";
    $failed = 1;
  }

  # The functions that hand one of their const char* parameters on to Tr, with its position.
  my %forwards = (Tr => 0);
  my %parameters = ($textName => 1);  # the names under which the helpers pass a text on
  my $grown = 1;
  while ($grown) {
    $grown = 0;
    while ($code =~ /\b(\w+)\s*\(([^()]*)\)\s*(?:const\s*)?(\{(?:[^{}]++|(?3))*\})/g) {
      my ($name, $parameters, $body) = ($1, $2, $3);
      next if exists $forwards{$name};
      my @parameters = split /,/, $parameters;
      for my $index (0 .. $#parameters) {
        next unless $parameters[$index] =~ /\bconst\s+char\s*\*\s*(\w+)/;
        my $parameter = $1;
        for my $callee (keys %forwards) {
          for my $call (Calls($body, $callee)) {
            my $argument = $call->[$forwards{$callee}] // '';
            if ($argument =~ /^\s*\Q$parameter\E\s*$/) {
              $forwards{$name} = $index;
              $parameters{$parameter} = 1;
              $grown = 1;
            }
          }
        }
        last if exists $forwards{$name};
      }
    }
  }

  my %seen;
  for my $callee (sort keys %forwards) {
    for my $call (Calls($code, $callee)) {
      my $argument = $call->[$forwards{$callee}] // next;
      my @texts;
      if ($argument =~ /^\s*($literals)$/) {
        @texts = ($1);
      } elsif ($argument =~ /^\s*(\w+)\s*$/ && !$parameters{$1}) {
        my $variable = $1;
        while ($code =~ /\b\Q$variable\E\s*=\s*($literals)\s*;/g) { push @texts, $1; }
      }
      for my $text (@texts) {
        $text =~ s/\s+$//;
        next if $text eq '""';
        print "QT_TRANSLATE_NOOP(\"$context\", $text);\n" unless $seen{$text}++;
      }
    }
  }
}
exit $failed;
