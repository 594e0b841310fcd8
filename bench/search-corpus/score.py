# Scores the corpus: per image, tabulynx quick and deep, TestDisk and gpart, as
# partitions found exact / wrong (found but not at the truth's sectors) / missed.
import re,sys,os,glob
def truth(d):
    t=[]
    for l in open(d+'/truth.sfdisk'):
        m=re.search(r'(\d+) : start=\s*(\d+), size=\s*(\d+), type=([0-9A-Fa-f-]+)',l)
        if m and m.group(4).lower() not in ('5','f','85'): t.append((int(m.group(2)),int(m.group(3))))
    return t
def tab(d,m):
    r=[]; on=False
    for l in open(d+'/%s.out'%m):
        if l.startswith('Proposal ('): on=True; continue
        if not on: continue
        if l.startswith('Left out') or l.startswith('The search'): break
        x=re.match(r'\s*\d+ (\S+)\s+(\d+)\s+(\d+)',l)
        if x and x.group(1)!='extended': r.append((int(x.group(2)),int(x.group(3))-int(x.group(2))+1))
    return r
def td(d):
    r=[]; L=open(d+'/testdisk.log',errors='replace').read()
    g=re.search(r'CHS \d+ (\d+) (\d+)',L); H,S=int(g.group(1)),int(g.group(2))
    i=L.rfind('interface_write()')
    if i<0: return r
    for l in L[i:].splitlines()[1:]:
        x=re.match(r'\s*\d+ ([*PL]) .*?\s(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)(\s|$)',l)
        if x:
            c,h,s=map(int,x.group(2,3,4)); r.append(((c*H+h)*S+s-1,int(x.group(8)))); continue
        x=re.match(r'\s*\d+ ([*PL]) .*?\s(\d+)\s+(\d+)\s+(\d+)(\s|$)',l)
        if x: r.append((int(x.group(2)),int(x.group(4))))
    return r
def gp(d):
    r=[]; L=open(d+'/gpart.out',errors='replace').read()
    for m in re.finditer(r'type: (\d+)\(0x[0-9A-F]+\).*?\n\s*size: \S+ #s\((\d+)\) s\((\d+)-(\d+)\)',L):
        if m.group(1)!='000' and int(m.group(1))!=0 and int(m.group(1)) not in (5,15): r.append((int(m.group(3)),int(m.group(2))))
    return r
def score(t,f):
    ex=sum(1 for p in f if p in t); wrong=len(f)-ex; miss=sum(1 for p in t if p not in f)
    return ex,wrong,miss
tot={}
for d in sys.argv[1:]:
    t=truth(d); row=[os.path.basename(d),str(len(t))]
    for k,f in (('quick',lambda:tab(d,'quick')),('deep',lambda:tab(d,'deep')),('testdisk',lambda:td(d)),('gpart',lambda:gp(d))):
        try: s=score(t,f())
        except Exception as e: s=(0,0,len(t))
        a=tot.setdefault(k,[0,0,0]); 
        for i in range(3): a[i]+=s[i]
        row.append('%d/%d/%d'%s)
    print(' | '.join(row))
print('totals', {k:'%d/%d/%d'%tuple(v) for k,v in tot.items()})
