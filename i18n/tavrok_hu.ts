<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="hu_HU" sourcelanguage="en">
<context>
    <name>uappparams</name>
    <message>
        <source>Cannot open the parameter file %s: another running copy of the program is using it</source>
        <translation>A(z) %s paraméterfájl nem nyitható meg: a program egy másik futó példánya használja</translation>
    </message>
    <message>
        <source>Cannot lock the parameter file %s: %s</source>
        <translation>A(z) %s paraméterfájl nem zárolható: %s</translation>
    </message>
</context>
<context>
    <name>ufrmabout</name>
    <message>
        <source>Build: %s</source>
        <translation>Összeállítás: %s</translation>
    </message>
    <message>
        <source>BlockChain Protocol: %d (%d)  -  Net Protocol: %d (%d)</source>
        <translation>Blokklánc-protokoll: %d (%d)  -  Hálózati protokoll: %d (%d)</translation>
    </message>
    <message>
        <source>About...</source>
        <translation>Névjegy...</translation>
    </message>
    <message>
        <source>Tavrok Wallet, Miner &amp; Explorer</source>
        <translation>Tavrok pénztárca, bányász és blokklánc-böngésző</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Bezárás</translation>
    </message>
</context>
<context>
    <name>ufrmmemotext</name>
    <message>
        <source>Information</source>
        <translation>Információ</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Bezárás</translation>
    </message>
</context>
<context>
    <name>utime</name>
    <message>
        <source>%s seconds ago</source>
        <translation>%s másodperce</translation>
    </message>
    <message>
        <source>1 minute ago</source>
        <translation>1 perce</translation>
    </message>
    <message>
        <source>%s minutes ago</source>
        <translation>%s perce</translation>
    </message>
    <message>
        <source>1 hour ago</source>
        <translation>1 órája</translation>
    </message>
    <message>
        <source>%s hours ago</source>
        <translation>%s órája</translation>
    </message>
    <message>
        <source>%s days ago</source>
        <translation>%s napja</translation>
    </message>
</context>
</TS>
