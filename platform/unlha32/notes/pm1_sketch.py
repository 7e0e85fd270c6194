#!/usr/bin/env python3
"""Sketch of a -pm1- decoder from what is known so far (see pm1-format.md); not the library's code.

python3 pm1_sketch.py MEMBER_DATA EXPECTED_TEXT [v]: decodes until the first byte that differs
from EXPECTED_TEXT and says where and why it stopped ("OK" when the whole text came out).
"""
import sys


# The recency list's first order, the same as the -pm2- decoder's.
def initial():
    o=list(range(0x20,0x80))+list(range(0,0x20))+list(range(0xa0,0xe0))+list(range(0x80,0xa0))+list(range(0xe0,0x100))
    return o

class R:
    """Bits as a '0'/'1' string, read from position p."""
    def __init__(s,bs,p=0): s.s=bs; s.p=p
    def get(s,n): v=int(s.s[s.p:s.p+n] or '0',2) if n else 0; s.p+=n; return v

LIT28=[('0',0,4),('10',16,4),('110',32,5),('111',64,6)]
LEN=[('00',3),('01',4),('10',5),('11101',(11,2)),('11110',(15,3)),('11111',(23,6)),('11',(6,3))]
TH=[(64,8)]
def fw(pos):
    w=8
    while 64+(1<<w)<pos: w+=1
    return w
class Unknown(Exception): pass
def prefix(r, table):
    for pre,val in table:
        if r.s.startswith(pre,r.p): r.p+=len(pre); return val
    raise Unknown("code at %d: %s"%(r.p, r.s[r.p:r.p+24]))
def decode(s,n,text,lit=LIT28,verbose=False):
    r=R(s,5); order=initial(); out=bytearray()
    def emit(b):
        out.append(b); i=order.index(b); order.pop(i); order.insert(0,b)
    def chk(what):
        if out[-1]!=text[len(out)-1]: raise Unknown('%s mismatch at out %d bit %d last %r'%(what,len(out),r.p,bytes(out[-20:])))
    run=r.get(1)==1
    while len(out)<n:
        if run:
            c=prefix(r,[('00',1),('01',2),('10',3),('111111111','ESC'),('111111110',None),('11111','x4'),('11','x3')])
            if c=='ESC': raise Unknown('count escape at %d'%r.p)
            if c is None: c=25+r.get(6)
            elif c=='x3': c=4+r.get(3)
            elif c=='x4': c=11+r.get(4)
            if verbose: print('run',c,'at',len(out),r.p)
            for i in range(c):
                v=prefix(r,[(p,(b,nb)) for p,b,nb in lit]); emit(order[v[0]+r.get(v[1])]); chk('lit')
        pos=len(out); p0=r.p
        if r.get(1)==0:
            L=2
            if pos<64 or r.get(1)==0: d=1+r.get(6); cls='2n'
            else: d=65+r.get(8); cls='2f'
        else:
            c=r.get(1) if pos>=64 else 1
            L=prefix(r,LEN)
            if isinstance(L,tuple): L=L[0]+r.get(L[1])
            if c==1: d=1+r.get(6); cls='n'
            else: d=65+r.get(fw(pos)); cls='f'
        if verbose: print('copy',L,'d',d,cls,'at',pos,'bits',p0, r.s[p0:r.p])
        if d>len(out): raise Unknown('distance %d beyond %d at bit %d'%(d,len(out),r.p))
        for i in range(L): emit(out[-d]); chk('copy')
        run=r.get(1)==1
    return bytes(out)
if __name__=='__main__':
    d=open(sys.argv[1],'rb').read(); s=''.join(format(b,'08b') for b in d)
    text=open(sys.argv[2],'rb').read()
    try: decode(s,len(text),text,verbose=len(sys.argv)>3); print('OK')
    except Unknown as e: print(e)
