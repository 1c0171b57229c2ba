# Builds the demo board's main menus: main.ans (ANSI, prompt at row 11 col 33) and main.asc.
E='\x1b'
def at(r,c): return f'{E}[{r};{c}H'
def col(fg,bg=0):
    b = 1 if fg>7 else 0
    m={0:30,1:34,2:32,3:36,4:31,5:35,6:33,7:37}
    return f'{E}[{b};{m[fg&7]};{ {0:40,1:44,2:42,3:46,4:41,5:45,6:43,7:47}[bg]}m'
out = col(15,0)+f'{E}[2J'
out += at(1,1)+col(8)+'\xdc'*80
out += at(2,1)+col(7,7)+'\xdb'*80
out += at(3,1)+col(8)+'\xdf'*80
title=' Kestrix Online UFO Database '
out += at(2,(80-len(title))//2+1)+col(4,7)+title
items=[('1','Online UFO Journal'),('2','Fixed Form UFO Database Area'),('3','Free Form UFO Database Area'),
       ('4','File Download Area'),('5','Search and Query Other Databases'),('6','UFO Information Files'),('7','Quit to the BBS')]
# box
out += at(4,18)+col(9)+'\xc9'+'\xcd'*43+'\xbb'
for r in range(5,19):
    out += at(r,18)+col(9)+'\xba'+' '*43+'\xba'
out += at(19,18)+col(9)+'\xc8'+'\xcd'*43+'\xbc'
out += at(5,24)+col(14)+'Choose an area with its number'
out += at(6,24)+col(8)+'\xc4'*30
for i,(k,t) in enumerate(items):
    r = 12+i
    out += at(r,22)+col(8)+'['+col(15)+k+col(8)+'] '+col(11)+t
out += at(8,22)+col(7)+'Sightings, journals and files'
out += at(9,22)+col(7)+'from boards all over the network.'
out += at(11,22)+col(10)+'Your pick: '
out += at(20,1)+col(7)
out += f'{E}[0m'
open('main.ans','wb').write(out.encode('latin-1'))
asc = ['', '                      Kestrix Online UFO Database', '                      ===========================', '']
for k,t in items: asc.append(f'                      [{k}] {t}')
asc += ['', '                      Your choice:']
open('main.asc','wb').write(('\r\n'.join(asc)+'\r\n').encode('latin-1'))
